<?xml version="1.0" encoding="UTF-8"?>
<!-- Shearwater desktop export: /dive/diveLog with one record per sample. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:key name="gas" match="diveLogRecord[normalize-space(currentCircuitSetting) = '1']"
           use="concat(fractionO2, '/', fractionHe)"/>

  <xsl:template match="/">
    <divelog program="tolvenmark-import" version="2">
      <dives>
        <xsl:apply-templates select="/*/diveLog"/>
      </dives>
    </divelog>
  </xsl:template>

  <xsl:template name="minutes">
    <xsl:param name="seconds"/>
    <xsl:call-template name="sec2time">
      <xsl:with-param name="timeSec" select="$seconds"/>
    </xsl:call-template>
    <xsl:text> min</xsl:text>
  </xsl:template>

  <!-- The cloud's start, month/day/year and a 12-hour clock ("9/21/2026 10:48:17 AM"), as
       year-month-day and a 24-hour time; nothing for another form. -->
  <xsl:template name="cloudDate">
    <xsl:param name="dateTime"/>
    <xsl:variable name="date" select="substring-before($dateTime, ' ')"/>
    <xsl:variable name="month" select="substring-before($date, '/')"/>
    <xsl:variable name="day" select="substring-before(substring-after($date, '/'), '/')"/>
    <xsl:variable name="year" select="substring-after(substring-after($date, '/'), '/')"/>
    <xsl:variable name="clock" select="substring-after($dateTime, ' ')"/>
    <xsl:variable name="time">
      <xsl:choose>
        <xsl:when test="contains($clock, ' ')">
          <xsl:value-of select="substring-before($clock, ' ')"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$clock"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="half" select="translate(substring-after($clock, ' '), 'apm', 'APM')"/>
    <xsl:variable name="hour" select="number(substring-before($time, ':'))"/>
    <xsl:variable name="hour24">
      <xsl:choose>
        <xsl:when test="$half = 'PM'">
          <xsl:value-of select="$hour mod 12 + 12"/>
        </xsl:when>
        <xsl:when test="$half = 'AM'">
          <xsl:value-of select="$hour mod 12"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$hour"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="string(number($month)) != 'NaN' and string(number($day)) != 'NaN'
                  and string(number($year)) != 'NaN' and string($hour24) != 'NaN'">
      <xsl:value-of select="concat(number($year), '-', number($month), '-', number($day), ' ',
                                   $hour24, ':', substring-after($time, ':'))"/>
    </xsl:if>
  </xsl:template>

  <xsl:template match="diveLog">
    <xsl:variable name="imperial" select="normalize-space(imperialUnits) = 'true'"/>
    <xsl:variable name="records" select="diveLogRecords/diveLogRecord"/>
    <xsl:variable name="start">
      <xsl:choose>
        <xsl:when test="contains(startDate, '/')">
          <xsl:call-template name="cloudDate">
            <xsl:with-param name="dateTime" select="normalize-space(startDate)"/>
          </xsl:call-template>
        </xsl:when>
        <xsl:otherwise>
          <xsl:call-template name="convertDate">
            <xsl:with-param name="dateTime" select="concat(startDate, ' ')"/>
          </xsl:call-template>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <!-- The cloud's export counts the records' times in milliseconds (maxTime stays in
         seconds): no computer samples once in 1000 seconds or more. -->
    <xsl:variable name="timeScale">
      <xsl:choose>
        <xsl:when test="number($records[2]/currentTime) - number($records[1]/currentTime) &gt;= 1000">1000</xsl:when>
        <xsl:otherwise>1</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <dive number="{number}">
      <xsl:if test="$start != ''">
        <xsl:attribute name="date">
          <xsl:value-of select="substring-before($start, ' ')"/>
        </xsl:attribute>
        <xsl:attribute name="time">
          <xsl:value-of select="substring-after($start, ' ')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="maxTime != ''">
        <xsl:attribute name="duration">
          <xsl:value-of select="concat(maxTime, ' min')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:for-each select="$records[generate-id() = generate-id(key('gas', concat(fractionO2, '/', fractionHe))[1])]">
        <cylinder description="{concat(format-number(fractionO2 * 100, '0.#'), '/', format-number(fractionHe * 100, '0.#'))}" o2="{concat(format-number(fractionO2 * 100, '0.#'), '%')}">
          <xsl:if test="number(fractionHe) != 0">
            <xsl:attribute name="he">
              <xsl:value-of select="concat(format-number(fractionHe * 100, '0.#'), '%')"/>
            </xsl:attribute>
          </xsl:if>
        </cylinder>
      </xsl:for-each>
      <divecomputer model="Shearwater" deviceid="{computerSerial}">
        <xsl:if test="string(number(maxDepth)) != 'NaN'">
          <depth>
            <xsl:attribute name="max">
              <xsl:choose>
                <xsl:when test="$imperial">
                  <xsl:value-of select="format-number(maxDepth * 0.3048, '0.00')"/>
                </xsl:when>
                <xsl:otherwise>
                  <xsl:value-of select="maxDepth"/>
                </xsl:otherwise>
              </xsl:choose>
              <xsl:text> m</xsl:text>
            </xsl:attribute>
          </depth>
        </xsl:if>
        <xsl:if test="string(number(startSurfacePressure)) != 'NaN'">
          <surface pressure="{concat(startSurfacePressure div 1000, ' bar')}"/>
        </xsl:if>
        <xsl:for-each select="startBatteryVoltage | endBatteryVoltage | computerFirmware | computerSerial
                              | computerSoftwareVersion | computerModel | logVersion | product | features
                              | decoModel | vpmbConservatism | gfMin | gfMax">
          <extradata key="{local-name()}" value="{normalize-space(.)}"/>
        </xsl:for-each>
        <xsl:for-each select="$records">
          <xsl:variable name="time">
            <xsl:call-template name="minutes">
              <xsl:with-param name="seconds" select="round(currentTime div $timeScale)"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="previous" select="preceding-sibling::diveLogRecord[1]"/>
          <xsl:if test="$previous and (string($previous/fractionO2) != string(fractionO2) or string($previous/fractionHe) != string(fractionHe))">
            <event name="gaschange" time="{$time}" o2="{concat(format-number(fractionO2 * 100, '0.#'), '%')}"
                   he="{concat(format-number(fractionHe * 100, '0.#'), '%')}"/>
          </xsl:if>
          <sample time="{$time}">
            <xsl:if test="string(number(currentDepth)) != 'NaN'">
              <xsl:attribute name="depth">
                <xsl:choose>
                  <xsl:when test="$imperial">
                    <xsl:value-of select="format-number(currentDepth * 0.3048, '0.00')"/>
                  </xsl:when>
                  <xsl:otherwise>
                    <xsl:value-of select="currentDepth"/>
                  </xsl:otherwise>
                </xsl:choose>
                <xsl:text> m</xsl:text>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="string(number(waterTemp)) != 'NaN'">
              <xsl:attribute name="temp">
                <xsl:choose>
                  <xsl:when test="$imperial">
                    <xsl:value-of select="format-number((waterTemp - 32) * 5 div 9, '0.0')"/>
                  </xsl:when>
                  <xsl:otherwise>
                    <xsl:value-of select="waterTemp"/>
                  </xsl:otherwise>
                </xsl:choose>
                <xsl:text> C</xsl:text>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="normalize-space(currentCircuitSetting) = '0' and string(number(averagePPO2)) != 'NaN'">
              <xsl:attribute name="po2">
                <xsl:choose>
                  <xsl:when test="$imperial">
                    <xsl:value-of select="averagePPO2 div 14.5037738"/>
                  </xsl:when>
                  <xsl:otherwise>
                    <xsl:value-of select="averagePPO2"/>
                  </xsl:otherwise>
                </xsl:choose>
                <xsl:text> bar</xsl:text>
              </xsl:attribute>
            </xsl:if>
            <!-- 4092 and above are the transmitter's markers, not pressures. -->
            <xsl:if test="number(tank0pressurePSI) &gt; 0 and number(tank0pressurePSI) &lt; 4092">
              <xsl:attribute name="pressure0">
                <xsl:value-of select="concat(format-number(tank0pressurePSI * 2 div 14.5037738007, '#.##'), ' bar')"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="number(tank1pressurePSI) &gt; 0 and number(tank1pressurePSI) &lt; 4092">
              <xsl:attribute name="pressure1">
                <xsl:value-of select="concat(format-number(tank1pressurePSI * 2 div 14.5037738007, '#.##'), ' bar')"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="normalize-space(currentNdl) != ''">
              <xsl:attribute name="ndl">
                <xsl:value-of select="concat(normalize-space(currentNdl), ':00 min')"/>
              </xsl:attribute>
            </xsl:if>
          </sample>
        </xsl:for-each>
      </divecomputer>
    </dive>
  </xsl:template>
</xsl:stylesheet>
