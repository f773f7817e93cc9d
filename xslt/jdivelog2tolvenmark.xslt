<?xml version="1.0" encoding="UTF-8"?>
<!-- JDiveLog: one dive per JDive, written in our older form. UNITS "si" means seconds, kelvin
     and pascal; otherwise minutes, degrees Celsius and bar. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/">
    <dives>
      <program name="tolvenmark-import" version="1"/>
      <xsl:apply-templates select="//JDive"/>
    </dives>
  </xsl:template>

  <xsl:template name="twoDigits">
    <xsl:param name="value"/>
    <xsl:value-of select="format-number($value, '00')"/>
  </xsl:template>

  <!-- A pressure, in exponent notation or not, in bar; pascal in si units. -->
  <xsl:template name="pressure">
    <xsl:param name="value"/>
    <xsl:param name="si"/>
    <xsl:variable name="mark">
      <xsl:choose>
        <xsl:when test="contains($value, 'E')">E</xsl:when>
        <xsl:when test="contains($value, 'e')">e</xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="expanded">
      <xsl:choose>
        <xsl:when test="$mark != ''">
          <xsl:variable name="exponent" select="number(translate(substring-after($value, $mark), '+', ''))"/>
          <xsl:if test="string($exponent) != 'NaN' and $exponent &lt; 400 and $exponent &gt; -400">
            <xsl:variable name="scale">
              <xsl:call-template name="power10">
                <xsl:with-param name="exponent" select="$exponent"/>
              </xsl:call-template>
            </xsl:variable>
            <xsl:value-of select="number(substring-before($value, $mark)) * $scale"/>
          </xsl:if>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="number($value)"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="$expanded != '' and string(number($expanded)) != 'NaN'">
      <xsl:choose>
        <xsl:when test="$si">
          <xsl:value-of select="concat($expanded div 100000, ' bar')"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="concat($expanded, ' bar')"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <xsl:template name="celsius">
    <xsl:param name="value"/>
    <xsl:param name="si"/>
    <xsl:if test="string(number($value)) != 'NaN'">
      <xsl:choose>
        <xsl:when test="$si">
          <xsl:value-of select="concat(format-number($value - 273.15, '0.0'), ' C')"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="concat($value, ' C')"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <xsl:template name="minutes">
    <xsl:param name="seconds"/>
    <xsl:call-template name="sec2time">
      <xsl:with-param name="timeSec" select="$seconds"/>
    </xsl:call-template>
    <xsl:text> min</xsl:text>
  </xsl:template>

  <xsl:template match="JDive">
    <xsl:variable name="si" select="normalize-space(UNITS) = 'si'"/>
    <!-- Minutes with a fraction: two digits below 60 are seconds ("45.30" is 45:30), any other
         fraction is a decimal part of a minute. -->
    <xsl:variable name="seconds">
      <xsl:variable name="d" select="normalize-space(Duration)"/>
      <xsl:variable name="fraction" select="substring-after($d, '.')"/>
      <xsl:choose>
        <xsl:when test="$si or string(number($d)) = 'NaN'">
          <xsl:value-of select="number($d)"/>
        </xsl:when>
        <xsl:when test="string-length($fraction) = 2 and number($fraction) &lt; 60">
          <xsl:value-of select="floor($d) * 60 + number($fraction)"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="round($d * 60)"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <dive number="{DiveNum}">
      <xsl:attribute name="date">
        <xsl:value-of select="DATE/YEAR"/>
        <xsl:text>-</xsl:text>
        <xsl:call-template name="twoDigits">
          <xsl:with-param name="value" select="DATE/MONTH"/>
        </xsl:call-template>
        <xsl:text>-</xsl:text>
        <xsl:call-template name="twoDigits">
          <xsl:with-param name="value" select="DATE/DAY"/>
        </xsl:call-template>
      </xsl:attribute>
      <xsl:attribute name="time">
        <xsl:call-template name="twoDigits">
          <xsl:with-param name="value" select="TIME/HOUR"/>
        </xsl:call-template>
        <xsl:text>:</xsl:text>
        <xsl:call-template name="twoDigits">
          <xsl:with-param name="value" select="TIME/MINUTE"/>
        </xsl:call-template>
      </xsl:attribute>
      <xsl:if test="string(number($seconds)) != 'NaN'">
        <xsl:attribute name="duration">
          <xsl:call-template name="minutes">
            <xsl:with-param name="seconds" select="$seconds"/>
          </xsl:call-template>
        </xsl:attribute>
      </xsl:if>
      <depth>
        <xsl:if test="Depth != ''">
          <xsl:attribute name="max">
            <xsl:value-of select="concat(Depth, ' m')"/>
          </xsl:attribute>
        </xsl:if>
        <xsl:if test="Average_Depth != ''">
          <xsl:attribute name="mean">
            <xsl:value-of select="concat(Average_Depth, ' m')"/>
          </xsl:attribute>
        </xsl:if>
      </depth>
      <xsl:variable name="water">
        <xsl:call-template name="celsius">
          <xsl:with-param name="value" select="TEMPERATURE"/>
          <xsl:with-param name="si" select="$si"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:if test="$water != ''">
        <temperature water="{$water}"/>
      </xsl:if>
      <xsl:variable name="siteId" select="string(diveSiteId)"/>
      <xsl:variable name="site" select="//DiveSite[string(privateId) = $siteId][1]"/>
      <xsl:if test="$site">
        <location>
          <xsl:value-of select="normalize-space(concat($site/country, ' ', $site/state, ' ', $site/city, ' ', $site/spot))"/>
        </location>
      </xsl:if>
      <xsl:if test="Buddy != ''">
        <buddy>
          <xsl:value-of select="Buddy"/>
        </buddy>
      </xsl:if>
      <xsl:if test="Equipment/Suit != ''">
        <suit>
          <xsl:value-of select="Equipment/Suit"/>
        </suit>
      </xsl:if>
      <xsl:if test="Equipment/Weight != ''">
        <weightsystem description="unknown">
          <xsl:attribute name="weight">
            <xsl:choose>
              <xsl:when test="Equipment/Weight = 'none'">0</xsl:when>
              <xsl:otherwise>
                <xsl:value-of select="translate(Equipment/Weight, ',', '.')"/>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:text> kg</xsl:text>
          </xsl:attribute>
        </weightsystem>
      </xsl:if>
      <xsl:variable name="notes">
        <xsl:if test="DiveActivity != ''">
          <xsl:value-of select="concat('Diveactivity: ', DiveActivity, '&#10;')"/>
        </xsl:if>
        <xsl:if test="DiveType != ''">
          <xsl:value-of select="concat('Divetype: ', DiveType, '&#10;')"/>
        </xsl:if>
        <xsl:if test="Equipment/Visibility != ''">
          <xsl:value-of select="concat('Visibility: ', Equipment/Visibility, '&#10;')"/>
        </xsl:if>
        <xsl:if test="Equipment/Gloves != ''">
          <xsl:value-of select="concat('Gloves: ', Equipment/Gloves, '&#10;')"/>
        </xsl:if>
        <xsl:if test="Comment != ''">
          <xsl:value-of select="concat('Comment: ', Comment, '&#10;')"/>
        </xsl:if>
      </xsl:variable>
      <xsl:if test="$notes != ''">
        <notes>
          <xsl:value-of select="$notes"/>
        </notes>
      </xsl:if>
      <xsl:for-each select="Equipment/Tanks/Tank">
        <cylinder>
          <xsl:attribute name="o2">
            <xsl:choose>
              <xsl:when test="string(number(MIX/O2)) != 'NaN'">
                <xsl:value-of select="concat(MIX/O2 * 100, '%')"/>
              </xsl:when>
              <xsl:otherwise>21.0%</xsl:otherwise>
            </xsl:choose>
          </xsl:attribute>
          <xsl:if test="MIX/HE != '' and MIX/HE != '0.0' and string(number(MIX/HE)) != 'NaN'">
            <xsl:attribute name="he">
              <xsl:value-of select="concat(MIX/HE * 100, '%')"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:attribute name="size">
            <xsl:choose>
              <xsl:when test="string(number(MIX/TANK/TANKVOLUME)) != 'NaN'">
                <xsl:value-of select="concat(MIX/TANK/TANKVOLUME * 1000, ' l')"/>
              </xsl:when>
              <xsl:otherwise>0 l</xsl:otherwise>
            </xsl:choose>
          </xsl:attribute>
          <xsl:variable name="start">
            <xsl:call-template name="pressure">
              <xsl:with-param name="value" select="normalize-space(MIX/TANK/PSTART | PSTART)"/>
              <xsl:with-param name="si" select="$si"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="end">
            <xsl:call-template name="pressure">
              <xsl:with-param name="value" select="normalize-space(MIX/TANK/PEND | PEND)"/>
              <xsl:with-param name="si" select="$si"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:if test="$start != ''">
            <xsl:attribute name="start">
              <xsl:value-of select="$start"/>
            </xsl:attribute>
          </xsl:if>
          <xsl:if test="$end != ''">
            <xsl:attribute name="end">
              <xsl:value-of select="$end"/>
            </xsl:attribute>
          </xsl:if>
        </cylinder>
      </xsl:for-each>
      <xsl:apply-templates select="DIVE/SAMPLES">
        <xsl:with-param name="si" select="$si"/>
      </xsl:apply-templates>
    </dive>
  </xsl:template>

  <xsl:template match="SAMPLES">
    <xsl:param name="si"/>
    <xsl:variable name="interval">
      <xsl:choose>
        <xsl:when test="string(number(DELTA)) = 'NaN'">0</xsl:when>
        <xsl:when test="$si">
          <xsl:value-of select="number(DELTA)"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="round(DELTA * 60)"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="mixes" select="ancestor::JDive[1]/Equipment/Tanks/Tank/MIX"/>
    <xsl:for-each select="ALARM[normalize-space(.) != 'SURFACE'] | SWITCH | D">
      <xsl:variable name="seconds">
        <xsl:choose>
          <xsl:when test="$interval &gt; 0">
            <xsl:value-of select="count(preceding-sibling::D) * $interval"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="number(preceding-sibling::T[1])"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:variable>
      <xsl:variable name="time">
        <xsl:call-template name="minutes">
          <xsl:with-param name="seconds" select="$seconds"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:choose>
        <xsl:when test="string(number($seconds)) = 'NaN'"/>
        <xsl:when test="self::ALARM">
          <xsl:variable name="alarm" select="normalize-space(.)"/>
          <event time="{$time}">
            <xsl:attribute name="name">
              <xsl:choose>
                <xsl:when test="$alarm = 'SLOW'">ascent</xsl:when>
                <xsl:when test="$alarm = 'ATTENTION'">violation</xsl:when>
                <xsl:when test="$alarm = 'DECO'">deco</xsl:when>
                <xsl:otherwise>
                  <xsl:value-of select="$alarm"/>
                </xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
          </event>
        </xsl:when>
        <xsl:when test="self::SWITCH">
          <xsl:variable name="name" select="normalize-space(.)"/>
          <xsl:variable name="mix" select="$mixes[normalize-space(MIXNAME) = $name][1]"/>
          <event name="gaschange" time="{$time}">
            <xsl:if test="string(number($mix/O2)) != 'NaN'">
              <xsl:attribute name="o2">
                <xsl:value-of select="concat($mix/O2 * 100, '%')"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:if test="string(number($mix/HE)) != 'NaN'">
              <xsl:attribute name="he">
                <xsl:value-of select="concat($mix/HE * 100, '%')"/>
              </xsl:attribute>
            </xsl:if>
          </event>
        </xsl:when>
        <xsl:otherwise>
          <sample time="{$time}" depth="{concat(normalize-space(.), ' m')}">
            <xsl:variable name="temperature" select="following-sibling::*[1][self::TEMPERATURE]"/>
            <xsl:if test="$temperature">
              <xsl:variable name="temp">
                <xsl:call-template name="celsius">
                  <xsl:with-param name="value" select="$temperature"/>
                  <xsl:with-param name="si" select="$si"/>
                </xsl:call-template>
              </xsl:variable>
              <xsl:if test="$temp != ''">
                <xsl:attribute name="temp">
                  <xsl:value-of select="$temp"/>
                </xsl:attribute>
              </xsl:if>
            </xsl:if>
            <xsl:variable name="deco" select="following-sibling::*[position() &lt;= 2][self::DECOINFO][1]"/>
            <xsl:if test="$deco">
              <xsl:choose>
                <xsl:when test="normalize-space($deco) = '0.0'">
                  <xsl:attribute name="ndl">
                    <xsl:value-of select="concat($deco/@tfs, ':00 min')"/>
                  </xsl:attribute>
                </xsl:when>
                <xsl:otherwise>
                  <xsl:attribute name="stoptime">
                    <xsl:value-of select="concat($deco/@tfs, ':00 min')"/>
                  </xsl:attribute>
                  <xsl:attribute name="stopdepth">
                    <xsl:value-of select="concat(normalize-space($deco), ' m')"/>
                  </xsl:attribute>
                  <xsl:attribute name="ndl">0:00 min</xsl:attribute>
                </xsl:otherwise>
              </xsl:choose>
            </xsl:if>
          </sample>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
