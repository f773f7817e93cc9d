<?xml version="1.0" encoding="UTF-8"?>
<!-- MacDive export: /dives/dive, metric unless /dives/units says "Imperial". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="imperial" select="normalize-space(/dives/units) = 'Imperial'"/>

  <xsl:template match="/">
    <xsl:choose>
      <!-- Our own older logs share the root "dives" and keep their values in attributes: they
           are handed on as they are rather than read as MacDive's elements. -->
      <xsl:when test="/dives/dive[@date] and not(/dives/dive/*[local-name() = 'date'])">
        <xsl:copy-of select="/dives"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="macdive"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="macdive">
    <divelog program="tolvenmark-import" version="2">
      <settings>
        <xsl:for-each select="/dives/dive">
          <divecomputerid model="{computer}" serial="{serial}" deviceid="ffffffff"/>
        </xsl:for-each>
      </settings>
      <dives>
        <xsl:apply-templates select="/dives/dive"/>
      </dives>
    </divelog>
  </xsl:template>

  <xsl:template name="depth">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="$imperial">
        <xsl:value-of select="format-number($value * 0.3048, '0.##')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$value"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text> m</xsl:text>
  </xsl:template>

  <xsl:template name="temperature">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="$imperial">
        <xsl:value-of select="format-number(($value - 32) * 5 div 9, '0.0')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$value"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text> C</xsl:text>
  </xsl:template>

  <xsl:template name="pressure">
    <xsl:param name="value"/>
    <xsl:choose>
      <xsl:when test="$imperial">
        <xsl:value-of select="format-number($value div 14.5037738007, '#.##')"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$value"/>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:text> bar</xsl:text>
  </xsl:template>

  <xsl:template name="minutes">
    <xsl:param name="seconds"/>
    <xsl:call-template name="sec2time">
      <xsl:with-param name="timeSec" select="$seconds"/>
    </xsl:call-template>
    <xsl:text> min</xsl:text>
  </xsl:template>

  <!-- Texts joined by a separator. -->
  <xsl:template name="join">
    <xsl:param name="values"/>
    <xsl:param name="separator"/>
    <xsl:for-each select="$values[normalize-space(.) != '']">
      <xsl:if test="position() &gt; 1">
        <xsl:value-of select="$separator"/>
      </xsl:if>
      <xsl:value-of select="normalize-space(.)"/>
    </xsl:for-each>
  </xsl:template>

  <xsl:template match="dive">
    <xsl:variable name="zero">
      <xsl:choose>
        <xsl:when test="$imperial">32</xsl:when>
        <xsl:otherwise>0</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="sampleTemperatures" select="samples/sample[string(number(temperature)) != 'NaN' and number(temperature) != $zero]"/>
    <xsl:variable name="samplePressures" select="samples/sample[number(pressure) &gt; 0]"/>
    <dive>
      <xsl:if test="divenumber | diveNumber">
        <xsl:attribute name="number">
          <xsl:value-of select="(divenumber | diveNumber)[1]"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="rating != ''">
        <xsl:attribute name="rating">
          <xsl:value-of select="rating"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:call-template name="datetime">
        <xsl:with-param name="value" select="normalize-space(date)"/>
      </xsl:call-template>
      <xsl:if test="string(number(duration)) != 'NaN'">
        <xsl:attribute name="duration">
          <xsl:call-template name="minutes">
            <xsl:with-param name="seconds" select="duration"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>
      <xsl:variable name="tags">
        <xsl:call-template name="join">
          <xsl:with-param name="values" select="tags/tag | entryType"/>
          <xsl:with-param name="separator" select="','"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:if test="$tags != ''">
        <xsl:attribute name="tags">
          <xsl:value-of select="$tags"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:variable name="lat" select="(site/lat | sitelat | siteLat)[1]"/>
      <xsl:variable name="lon" select="(site/lon | sitelon | siteLon)[1]"/>
      <xsl:variable name="place">
        <xsl:call-template name="join">
          <xsl:with-param name="values" select="site/country | site/location | site/name | country | location | site[not(*)]"/>
          <xsl:with-param name="separator" select="' / '"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:if test="$place != '' or number($lat) != 0 or number($lon) != 0">
        <location>
          <xsl:if test="number($lat) != 0 or number($lon) != 0">
            <xsl:attribute name="gps">
              <xsl:value-of select="concat(number($lat), ' ', number($lon))"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:value-of select="$place"/>
        </location>
      </xsl:if>
      <xsl:if test="divemaster != ''">
        <divemaster>
          <xsl:value-of select="divemaster"/>
        </divemaster>
      </xsl:if>
      <xsl:if test="buddies/buddy">
        <buddy>
          <xsl:call-template name="join">
            <xsl:with-param name="values" select="buddies/buddy"/>
            <xsl:with-param name="separator" select="', '"/>
          </xsl:call-template>
        </buddy>
      </xsl:if>
      <xsl:if test="notes != ''">
        <notes>
          <xsl:value-of select="notes"/>
        </notes>
      </xsl:if>
      <xsl:if test="number(weight) &gt; 0">
        <weightsystem description="unknown">
          <xsl:attribute name="weight">
            <xsl:choose>
              <xsl:when test="$imperial">
                <xsl:value-of select="format-number(weight * 0.453592, '#.##')"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="weight"/>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:text> kg</xsl:text>
          </xsl:attribute>
        </weightsystem>
      </xsl:if>
      <xsl:if test="o2percent != ''">
        <cylinder o2="{concat(o2percent, '%')}"/>
      </xsl:if>
      <xsl:apply-templates select="gases/gas"/>

      <divecomputer model="{computer}" deviceid="ffffffff">
        <xsl:variable name="max" select="(maxdepth | maxDepth)[1]"/>
        <xsl:variable name="mean" select="(avgdepth | averageDepth)[1]"/>
        <depth>
          <xsl:if test="string(number($max)) != 'NaN'">
            <xsl:attribute name="max">
              <xsl:call-template name="depth">
                <xsl:with-param name="value" select="$max"/>
              </xsl:call-template>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="string(number($mean)) != 'NaN'">
            <xsl:attribute name="mean">
              <xsl:call-template name="depth">
                <xsl:with-param name="value" select="$mean"/>
              </xsl:call-template>
            </xsl:attribute>
          </xsl:if>
        </depth>
        <xsl:variable name="air" select="(tempAir | tempair)[1]"/>
        <xsl:variable name="water" select="(tempLow | templow)[1]"/>
        <temperature>
          <xsl:if test="string(number($air)) != 'NaN' and (number($air) != 0 or $sampleTemperatures)">
            <xsl:attribute name="air">
              <xsl:call-template name="temperature">
                <xsl:with-param name="value" select="$air"/>
              </xsl:call-template>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="string(number($water)) != 'NaN' and (number($water) != 0 or $sampleTemperatures)">
            <xsl:attribute name="water">
              <xsl:call-template name="temperature">
                <xsl:with-param name="value" select="$water"/>
              </xsl:call-template>
            </xsl:attribute>
          </xsl:if>
        </temperature>
        <xsl:for-each select="current | surfaceConditions | entryType">
          <xsl:if test="normalize-space(.) != ''">
            <extradata key="{local-name()}" value="{normalize-space(.)}"/>
          </xsl:if>
        </xsl:for-each>
        <xsl:for-each select="samples/sample">
          <sample>
            <xsl:attribute name="time">
              <xsl:call-template name="minutes">
                <xsl:with-param name="seconds" select="time"/>
              </xsl:call-template>
            </xsl:attribute>
            <xsl:if test="string(number(depth)) != 'NaN'">
              <xsl:attribute name="depth">
                <xsl:call-template name="depth">
                  <xsl:with-param name="value" select="depth"/>
                </xsl:call-template>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="$samplePressures and string(number(pressure)) != 'NaN'">
              <xsl:attribute name="pressure">
                <xsl:call-template name="pressure">
                  <xsl:with-param name="value" select="pressure"/>
                </xsl:call-template>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="$sampleTemperatures and string(number(temperature)) != 'NaN'">
              <xsl:attribute name="temp">
                <xsl:call-template name="temperature">
                  <xsl:with-param name="value" select="temperature"/>
                </xsl:call-template>
              </xsl:attribute>
            </xsl:if>
          </sample>
          <xsl:variable name="alarm" select="normalize-space(alarm)"/>
          <xsl:if test="$alarm != '' and $alarm != normalize-space(gas_change)">
            <event>
              <xsl:attribute name="time">
                <xsl:call-template name="minutes">
                  <xsl:with-param name="seconds" select="time"/>
                </xsl:call-template>
              </xsl:attribute>
              <xsl:attribute name="name">
                <xsl:choose>
                  <xsl:when test="$alarm = 'attention'">violation</xsl:when>
                  <xsl:when test="$alarm = 'ascent_rate'">ascent</xsl:when>
                  <xsl:when test="$alarm = 'deep_stop'">deepstop</xsl:when>
                  <xsl:when test="$alarm = 'deco'">deco stop</xsl:when>
                  <xsl:when test="$alarm = 'po2_high'">PO2</xsl:when>
                  <xsl:when test="$alarm = 'tissue_warning'">tissue level warning</xsl:when>
                  <xsl:when test="$alarm = 'user_depth_alarm'">maxdepth</xsl:when>
                  <xsl:otherwise>
                    <xsl:value-of select="$alarm"/>
                  </xsl:otherwise>
                </xsl:choose>
              </xsl:attribute>
            </event>
          </xsl:if>
        </xsl:for-each>
        <!-- A gas is breathed from the end of the ones before it. -->
        <xsl:for-each select="gases/gas">
          <xsl:variable name="start">
            <xsl:call-template name="sum">
              <xsl:with-param name="values" select="preceding-sibling::gas/duration"/>
            </xsl:call-template>
          </xsl:variable>
          <event name="gaschange">
            <xsl:attribute name="time">
              <xsl:call-template name="minutes">
                <xsl:with-param name="seconds" select="number(concat('0', $start))"/>
              </xsl:call-template>
            </xsl:attribute>
            <xsl:attribute name="value">
              <xsl:value-of select="round(number(concat('0', helium)) * 65536 + number(concat('0', oxygen)))"/>
            </xsl:attribute>
          </event>
        </xsl:for-each>
      </divecomputer>
    </dive>
  </xsl:template>

  <xsl:template match="gas">
    <cylinder>
      <xsl:if test="oxygen != ''">
        <xsl:attribute name="o2">
          <xsl:value-of select="concat(oxygen, '%')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="helium != ''">
        <xsl:attribute name="he">
          <xsl:value-of select="concat(helium, '%')"/>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="number(pressureStart) &gt; 0">
        <xsl:attribute name="start">
          <xsl:call-template name="pressure">
            <xsl:with-param name="value" select="pressureStart"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="number(pressureEnd) &gt; 0">
        <xsl:attribute name="end">
          <xsl:call-template name="pressure">
            <xsl:with-param name="value" select="pressureEnd"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>
      <xsl:variable name="tanks">
        <xsl:choose>
          <xsl:when test="normalize-space(double) = '1'">2</xsl:when>
          <xsl:otherwise>1</xsl:otherwise>
        </xsl:choose>
      </xsl:variable>
      <xsl:if test="number(tankSize) &gt; 0">
        <xsl:choose>
          <!-- Free gas in cubic feet at the working pressure: without one there is no size. -->
          <xsl:when test="$imperial and number(workingPressure) &gt; 0">
            <xsl:attribute name="size">
              <xsl:value-of select="concat(format-number(tankSize * $tanks * 14.7 div workingPressure div 0.035315, '#.##'), ' l')"/>
            </xsl:attribute>
          </xsl:when>
          <xsl:when test="not($imperial)">
            <xsl:attribute name="size">
              <xsl:value-of select="concat(tankSize * $tanks, ' l')"/>
            </xsl:attribute>
          </xsl:when>
        </xsl:choose>
      </xsl:if>
      <xsl:if test="number(workingPressure) &gt; 0">
        <xsl:attribute name="workpressure">
          <xsl:call-template name="pressure">
            <xsl:with-param name="value" select="workingPressure"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>
      <xsl:if test="tankName != ''">
        <xsl:attribute name="description">
          <xsl:value-of select="tankName"/>
        </xsl:attribute>
      </xsl:if>
    </cylinder>
  </xsl:template>
</xsl:stylesheet>
