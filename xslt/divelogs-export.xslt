<?xml version="1.0" encoding="UTF-8"?>
<!-- The upload format of the dive log web service: one DIVELOGSDATA per dive that is not part
     of a trip. Free texts go into CDATA sections. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:xt="http://www.jclark.com/xt" extension-element-prefixes="xt">
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:include href="exportTemplates.xsl"/>
  <xsl:param name="units"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"
              cdata-section-elements="LOCATION SITE WEATHER WATERVIZIBILITY PARTNER BOATNAME CYLINDERDESCRIPTION LOGNOTES"/>

  <!-- The service counts a cylinder without working pressure as 198 bar. -->
  <xsl:variable name="default-working-pressure" select="198"/>

  <xsl:template match="/">
    <divelogs>
      <xsl:apply-templates select="/divelog/dives/dive"/>
    </divelogs>
  </xsl:template>

  <!-- Seconds of a sample or event time. -->
  <xsl:template name="seconds">
    <xsl:param name="time"/>
    <xsl:call-template name="time2sec">
      <xsl:with-param name="time" select="$time"/>
    </xsl:call-template>
  </xsl:template>

  <!-- Description, double-tank flag and size of a cylinder: "D12 steel" of 24 l is two 12 l
       tanks. -->
  <xsl:template name="cylinderHead">
    <xsl:param name="cylinder"/>
    <xsl:variable name="description" select="normalize-space($cylinder/@description)"/>
    <xsl:variable name="size">
      <xsl:call-template name="number">
        <xsl:with-param name="value" select="$cylinder/@size"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="single" select="substring-before(substring($description, 2), ' ')"/>
    <xsl:variable name="double" select="starts-with($description, 'D') and $single != '' and number($single) * 2 = number($size)"/>
    <CYLINDERDESCRIPTION>
      <xsl:value-of select="$description"/>
    </CYLINDERDESCRIPTION>
    <DBLTANK>
      <xsl:choose>
        <xsl:when test="$double">1</xsl:when>
        <xsl:otherwise>0</xsl:otherwise>
      </xsl:choose>
    </DBLTANK>
    <CYLINDERSIZE>
      <xsl:choose>
        <xsl:when test="$double">
          <xsl:value-of select="number($size) div 2"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$size"/>
        </xsl:otherwise>
      </xsl:choose>
    </CYLINDERSIZE>
  </xsl:template>

  <xsl:template name="workingPressure">
    <xsl:param name="cylinder"/>
    <WORKINGPRESSURE>
      <xsl:choose>
        <xsl:when test="number(substring-before($cylinder/@workpressure, ' ')) &gt; 0">
          <xsl:value-of select="substring-before($cylinder/@workpressure, ' ')"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$default-working-pressure"/>
        </xsl:otherwise>
      </xsl:choose>
    </WORKINGPRESSURE>
  </xsl:template>

  <xsl:template name="gas">
    <xsl:param name="cylinder"/>
    <O2PCT>
      <xsl:call-template name="o2percent">
        <xsl:with-param name="o2" select="$cylinder/@o2"/>
      </xsl:call-template>
    </O2PCT>
    <HEPCT>
      <xsl:call-template name="hepercent">
        <xsl:with-param name="he" select="$cylinder/@he"/>
      </xsl:call-template>
    </HEPCT>
  </xsl:template>

  <xsl:template match="dive">
    <xsl:variable name="dive" select="."/>
    <xsl:variable name="site" select="/divelog/divesites/site[@uuid = current()/@divesiteid]"/>
    <xsl:variable name="dc" select="divecomputer[1]"/>
    <xsl:variable name="samples" select="$dc/sample | sample"/>
    <xsl:variable name="duration">
      <xsl:call-template name="seconds">
        <xsl:with-param name="time" select="@duration"/>
      </xsl:call-template>
    </xsl:variable>
    <!-- A gas change in the first minute says which cylinder the dive began with. -->
    <xsl:variable name="start-events">
      <xsl:for-each select="(event | $dc/event)[@name = 'gaschange']">
        <xsl:variable name="t">
          <xsl:call-template name="seconds">
            <xsl:with-param name="time" select="@time"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:if test="$t &lt;= 60">
          <e cylinder="{@cylinder}" value="{@value}"/>
        </xsl:if>
      </xsl:for-each>
    </xsl:variable>
    <xsl:variable name="first-switch" select="xt:node-set($start-events)/e[1]"/>
    <xsl:variable name="chosen-index">
      <xsl:choose>
        <xsl:when test="$first-switch/@cylinder != '' and cylinder[number($first-switch/@cylinder) + 1]">
          <xsl:value-of select="number($first-switch/@cylinder) + 1"/>
        </xsl:when>
        <xsl:when test="$first-switch and cylinder[@o2 = concat($first-switch/@value, '.0%')]">
          <xsl:value-of select="count(cylinder[@o2 = concat($first-switch/@value, '.0%')][1]/preceding-sibling::cylinder) + 1"/>
        </xsl:when>
        <xsl:otherwise>1</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="chosen" select="cylinder[position() = number($chosen-index)]"/>

    <DIVELOGSDATA>
      <DIVELOGSNUMBER>
        <xsl:value-of select="@number"/>
      </DIVELOGSNUMBER>
      <DATE>
        <xsl:value-of select="concat(substring(@date, 9, 2), '.', substring(@date, 6, 2), '.', substring(@date, 1, 4))"/>
      </DATE>
      <TIME>
        <xsl:value-of select="@time"/>
      </TIME>
      <DIVETIMESEC>
        <xsl:value-of select="$duration"/>
      </DIVETIMESEC>

      <xsl:variable name="name" select="normalize-space($site/@name)"/>
      <xsl:choose>
        <xsl:when test="contains($name, '/')">
          <xsl:variable name="place">
            <xsl:call-template name="lastPart">
              <xsl:with-param name="text" select="$name"/>
            </xsl:call-template>
          </xsl:variable>
          <SITE>
            <xsl:value-of select="normalize-space($place)"/>
          </SITE>
          <LOCATION>
            <xsl:value-of select="normalize-space(substring($name, 1, string-length($name) - string-length($place) - 1))"/>
          </LOCATION>
        </xsl:when>
        <xsl:when test="$name != ''">
          <SITE>
            <xsl:value-of select="$name"/>
          </SITE>
          <xsl:if test="$site/geo[normalize-space(@value) != '']">
            <LOCATION>
              <xsl:for-each select="$site/geo[normalize-space(@value) != '']">
                <xsl:if test="position() &gt; 1">
                  <xsl:text> / </xsl:text>
                </xsl:if>
                <xsl:value-of select="normalize-space(@value)"/>
              </xsl:for-each>
            </LOCATION>
          </xsl:if>
        </xsl:when>
      </xsl:choose>
      <xsl:if test="@visibility">
        <WATERVIZIBILITY>
          <xsl:value-of select="@visibility"/>
        </WATERVIZIBILITY>
      </xsl:if>
      <xsl:if test="buddy">
        <PARTNER>
          <xsl:value-of select="buddy"/>
        </PARTNER>
      </xsl:if>

      <xsl:if test="$chosen">
        <xsl:call-template name="cylinderHead">
          <xsl:with-param name="cylinder" select="$chosen"/>
        </xsl:call-template>
        <CYLINDERSTARTPRESSURE>
          <xsl:call-template name="number">
            <xsl:with-param name="value" select="($samples[@pressure][1]/@pressure | $chosen[not($samples/@pressure)]/@start)[1]"/>
          </xsl:call-template>
        </CYLINDERSTARTPRESSURE>
        <CYLINDERENDPRESSURE>
          <xsl:call-template name="number">
            <xsl:with-param name="value" select="($samples[@pressure][last()]/@pressure | $chosen[not($samples/@pressure)]/@end)[1]"/>
          </xsl:call-template>
        </CYLINDERENDPRESSURE>
        <xsl:call-template name="workingPressure">
          <xsl:with-param name="cylinder" select="$chosen"/>
        </xsl:call-template>
      </xsl:if>

      <!-- Further cylinders the diver breathed from: named by a gas change, or drawn down. -->
      <xsl:variable name="switches" select="divecomputer/event[@name = 'gaschange']"/>
      <xsl:variable name="tanks">
        <xsl:for-each select="cylinder[position() != number($chosen-index)]">
          <xsl:variable name="index" select="count(preceding-sibling::cylinder)"/>
          <xsl:variable name="o2">
            <xsl:call-template name="o2percent">
              <xsl:with-param name="o2" select="@o2"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="start">
            <xsl:call-template name="number">
              <xsl:with-param name="value" select="@start"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="end">
            <xsl:call-template name="number">
              <xsl:with-param name="value" select="@end"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:if test="$switches[@cylinder = $index or (not(@cylinder) and number(@value) = number($o2))] or number($start) - number($end) &gt; 5">
            <TANK>
              <xsl:call-template name="cylinderHead">
                <xsl:with-param name="cylinder" select="."/>
              </xsl:call-template>
              <CYLINDERSTARTPRESSURE>
                <xsl:value-of select="$start"/>
              </CYLINDERSTARTPRESSURE>
              <CYLINDERENDPRESSURE>
                <xsl:value-of select="$end"/>
              </CYLINDERENDPRESSURE>
              <xsl:call-template name="workingPressure">
                <xsl:with-param name="cylinder" select="."/>
              </xsl:call-template>
              <xsl:call-template name="gas">
                <xsl:with-param name="cylinder" select="."/>
              </xsl:call-template>
            </TANK>
          </xsl:if>
        </xsl:for-each>
      </xsl:variable>
      <xsl:if test="xt:node-set($tanks)/TANK">
        <ADDITIONALTANKS>
          <xsl:copy-of select="$tanks"/>
        </ADDITIONALTANKS>
      </xsl:if>

      <xsl:if test="weightsystem">
        <WEIGHT>
          <xsl:call-template name="sum">
            <xsl:with-param name="values" select="weightsystem/@weight"/>
          </xsl:call-template>
        </WEIGHT>
      </xsl:if>
      <xsl:if test="$chosen">
        <xsl:call-template name="gas">
          <xsl:with-param name="cylinder" select="$chosen"/>
        </xsl:call-template>
      </xsl:if>
      <xsl:if test="notes">
        <LOGNOTES>
          <xsl:value-of select="notes"/>
        </LOGNOTES>
      </xsl:if>
      <xsl:if test="$site/@gps">
        <LAT>
          <xsl:value-of select="substring-before(normalize-space($site/@gps), ' ')"/>
        </LAT>
        <LNG>
          <xsl:value-of select="substring-after(normalize-space($site/@gps), ' ')"/>
        </LNG>
      </xsl:if>
      <xsl:variable name="depth" select="(*/depth)[1]"/>
      <xsl:if test="$depth/@max">
        <MAXDEPTH>
          <xsl:call-template name="number">
            <xsl:with-param name="value" select="$depth/@max"/>
          </xsl:call-template>
        </MAXDEPTH>
      </xsl:if>
      <xsl:if test="$depth/@mean">
        <MEANDEPTH>
          <xsl:call-template name="number">
            <xsl:with-param name="value" select="$depth/@mean"/>
          </xsl:call-template>
        </MEANDEPTH>
      </xsl:if>
      <!-- The dive's own temperatures are written only where they differ from its computers'. -->
      <xsl:variable name="air" select="(divetemperature/@air | (*/temperature)[1]/@air)[1]"/>
      <xsl:variable name="water" select="(divetemperature/@water | (*/temperature)[1]/@water)[1]"/>
      <xsl:if test="$air">
        <AIRTEMP>
          <xsl:call-template name="number">
            <xsl:with-param name="value" select="$air"/>
          </xsl:call-template>
        </AIRTEMP>
      </xsl:if>
      <xsl:if test="$water">
        <WATERTEMPMAXDEPTH>
          <xsl:call-template name="number">
            <xsl:with-param name="value" select="$water"/>
          </xsl:call-template>
        </WATERTEMPMAXDEPTH>
      </xsl:if>

      <xsl:variable name="times">
        <xsl:for-each select="$samples">
          <xsl:variable name="t">
            <xsl:call-template name="seconds">
              <xsl:with-param name="time" select="@time"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="mm">
            <xsl:call-template name="depth2mm">
              <xsl:with-param name="depth" select="@depth"/>
            </xsl:call-template>
          </xsl:variable>
          <s t="{$t}" mm="{$mm}">
            <xsl:call-template name="number">
              <xsl:with-param name="value" select="@depth"/>
            </xsl:call-template>
          </s>
        </xsl:for-each>
      </xsl:variable>
      <xsl:variable name="points" select="xt:node-set($times)/s"/>
      <xsl:variable name="model" select="$dc/@model"/>
      <xsl:choose>
        <xsl:when test="$model = 'Suunto EON Steel' and count($points) &gt; 0">
          <SAMPLEINTERVAL>
            <xsl:value-of select="ceiling($duration div count($points))"/>
          </SAMPLEINTERVAL>
        </xsl:when>
        <xsl:when test="$model = 'manually added dive'">
          <SAMPLEINTERVAL>60</SAMPLEINTERVAL>
        </xsl:when>
        <xsl:when test="count($points) &gt; 1">
          <SAMPLEINTERVAL>
            <xsl:value-of select="$points[2]/@t - $points[1]/@t"/>
          </SAMPLEINTERVAL>
        </xsl:when>
      </xsl:choose>
      <xsl:choose>
        <xsl:when test="$model = 'manually added dive'">
          <xsl:if test="count($points) &gt; 0">
            <xsl:call-template name="minutes">
              <xsl:with-param name="points" select="$points"/>
              <xsl:with-param name="t" select="0"/>
              <xsl:with-param name="end" select="$points[last()]/@t"/>
            </xsl:call-template>
          </xsl:if>
        </xsl:when>
        <xsl:when test="$model = 'Suunto EON Steel'">
          <xsl:for-each select="$points">
            <xsl:variable name="i" select="position()"/>
            <xsl:if test="$i = 1 or @t - $points[$i - 1]/@t &gt;= 10 or $points[$i - 1]/@t = 0 or ($i &gt; 2 and $points[$i - 2]/@t = 0)">
              <SAMPLE>
                <DEPTH>
                  <xsl:value-of select="."/>
                </DEPTH>
              </SAMPLE>
            </xsl:if>
          </xsl:for-each>
        </xsl:when>
        <xsl:otherwise>
          <xsl:for-each select="$points">
            <SAMPLE>
              <DEPTH>
                <xsl:value-of select="."/>
              </DEPTH>
            </SAMPLE>
          </xsl:for-each>
        </xsl:otherwise>
      </xsl:choose>
    </DIVELOGSDATA>
  </xsl:template>

  <!-- The text after the last "/". -->
  <xsl:template name="lastPart">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="contains($text, '/')">
        <xsl:call-template name="lastPart">
          <xsl:with-param name="text" select="substring-after($text, '/')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$text"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A profile entered by hand as one depth per minute, linear between its points; the last
       minute only while still under water. -->
  <xsl:template name="minutes">
    <xsl:param name="points"/>
    <xsl:param name="t"/>
    <xsl:param name="end"/>
    <xsl:if test="$t &lt;= $end">
      <xsl:variable name="next" select="$points[@t &gt;= $t][1]"/>
      <xsl:variable name="prev" select="$points[@t &lt;= $t][last()]"/>
      <xsl:variable name="mm">
        <xsl:choose>
          <xsl:when test="not($prev) or $next/@t = $t or $next/@t = $prev/@t">
            <xsl:value-of select="$next/@mm"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="$prev/@mm + ($next/@mm - $prev/@mm) * ($t - $prev/@t) div ($next/@t - $prev/@t)"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:variable>
      <xsl:if test="$t + 60 &lt;= $end or number($mm) &gt; 0">
        <SAMPLE>
          <DEPTH>
            <xsl:value-of select="format-number($mm, '#.##') div 1000"/>
          </DEPTH>
        </SAMPLE>
      </xsl:if>
      <xsl:call-template name="minutes">
        <xsl:with-param name="points" select="$points"/>
        <xsl:with-param name="t" select="$t + 60"/>
        <xsl:with-param name="end" select="$end"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

</xsl:stylesheet>
